import { useEffect, useId, useState } from 'react';
import { t } from '../i18n';
import { usageStats } from './usageStats';

export function UsageStatsCheckbox({ compact = false }: { compact?: boolean }) {
  const [on, setOn] = useState(() => usageStats.consent());
  const hintId = useId();
  useEffect(() => usageStats.subscribe(setOn), []);
  return (
    <label className={'stats-check' + (compact ? ' compact' : '')}>
      <input
        type="checkbox"
        checked={on}
        aria-describedby={hintId}
        onChange={(e) => usageStats.setConsent(e.target.checked)}
      />
      <span>
        <span className="stats-label">{t('stats.label')}</span>
        <span id={hintId} className="stats-hint">
          {t('stats.hint')}
        </span>
      </span>
    </label>
  );
}
