export function QuickPage() {
  return (
    <main className="p-4">
      <h1 className="text-lg font-semibold tracking-tight">Quick search</h1>
    </main>
  );
}
