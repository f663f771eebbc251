import { Link } from 'react-router-dom';

export default function NotAvailable({ title, inFrame }: { title: string; inFrame: boolean }) {
  const body = (
    <section className="not-available" aria-labelledby="na-title">
      <h1 id="na-title">{title}</h1>
      <p>{title} is not available yet in this version of Parlette.</p>
      <Link to="/" className="btn">
        Back to chat
      </Link>
    </section>
  );
  return inFrame ? <div className="screen">{body}</div> : <main className="auth-page">{body}</main>;
}
