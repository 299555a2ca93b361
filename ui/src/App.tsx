// The page's screens. The library window and the lock screen replace this loading screen once
// they exist.
export function App() {
  return (
    <main class="loading-screen" aria-busy="true">
      <p>Loading Pravel…</p>
    </main>
  );
}
