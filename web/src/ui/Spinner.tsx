export function CenteredText({ children }: { children: string }) {
  return (
    <div className="centered-text" role="status" aria-live="polite">
      {children}
    </div>
  );
}
