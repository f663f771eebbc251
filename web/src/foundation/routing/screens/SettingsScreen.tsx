// The settings screen's appearance and statistics sections; the other sections come later.
import { useEffect, useState } from 'react';
import { UsageStatsCheckbox } from '../../auth/UsageStatsCheckbox';
import { Segmented } from '../../../ui';
import { chooseTheme, readThemeChoice, type ThemeChoice } from '../theme';

export default function SettingsScreen() {
  const [choice, setChoice] = useState<ThemeChoice>(readThemeChoice);
  useEffect(() => {
    const onTheme = (e: Event) => setChoice((e as CustomEvent<ThemeChoice>).detail);
    window.addEventListener('qz:theme', onTheme);
    return () => window.removeEventListener('qz:theme', onTheme);
  }, []);
  return (
    <div className="screen settings">
      <h1>Settings</h1>
      <section className="settings-section" aria-labelledby="set-appearance">
        <h2 id="set-appearance">Appearance</h2>
        <Segmented<ThemeChoice>
          label="Theme"
          value={choice}
          options={[
            { value: 'system', label: 'Auto' },
            { value: 'light', label: 'Light' },
            { value: 'dark', label: 'Dark' },
          ]}
          onChange={chooseTheme}
        />
      </section>
      <section className="settings-section" aria-labelledby="set-stats">
        <h2 id="set-stats">Usage statistics</h2>
        <UsageStatsCheckbox />
      </section>
      <p className="muted">
        Profile, notifications, password and workspace settings are not available yet in this
        version of Parlette.
      </p>
    </div>
  );
}
