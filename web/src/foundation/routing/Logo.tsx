export function Logo({ small = false }: { small?: boolean }) {
  return (
    <span className={'logo' + (small ? ' small' : '')} aria-hidden="true">
      <svg viewBox="0 0 32 32" width={small ? 22 : 40} height={small ? 22 : 40}>
        <rect x="2" y="2" width="28" height="28" rx="9" fill="var(--accent)" />
        <path
          d="M10 21V11h6.5a4.5 4.5 0 0 1 0 9H14"
          fill="none"
          stroke="#fff"
          strokeWidth="2.6"
          strokeLinecap="round"
          strokeLinejoin="round"
        />
        <circle cx="21.5" cy="22" r="1.9" fill="#fff" />
      </svg>
    </span>
  );
}
