export function App() {
  return (
    <main>
      <h1>Parlette</h1>
      <p>The client is starting.</p>
    </main>
  );
}
