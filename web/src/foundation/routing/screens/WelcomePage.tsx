import { Link } from 'react-router-dom';
import { currentLocale, howItWorks } from '../../i18n';

const ICONS: Record<string, string> = {
  bot: '🤖',
  call: '📣',
  wallet: '👛',
  valve: '⏸',
  board: '🗂',
  safety: '🛡',
};

export default function WelcomePage() {
  const c = howItWorks(currentLocale());
  return (
    <div className="screen welcome">
      <header className="welcome-head">
        <p className="kicker">{c.kicker}</p>
        <h1>{c.title}</h1>
        <p className="lead">{c.lead}</p>
      </header>
      <ul className="concepts">
        {c.concepts.map((k) => (
          <li key={k.icon} className="concept">
            <span className="concept-icon" aria-hidden="true">
              {ICONS[k.icon]}
            </span>
            <h2>{k.title}</h2>
            <p>{k.body}</p>
          </li>
        ))}
      </ul>
      <h2>{c.whereTitle}</h2>
      <ul className="where">
        {c.where.map((w) => (
          <li key={w.route}>
            <Link to={w.route}>{w.label}</Link> — {w.body}
          </li>
        ))}
      </ul>
    </div>
  );
}
