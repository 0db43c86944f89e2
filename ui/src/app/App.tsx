import { Route, Routes } from "react-router";

export function App() {
  return (
    <Routes>
      <Route path="/" element={<h1>Lumetra</h1>} />
      <Route path="*" element={<p>404: This page could not be found.</p>} />
    </Routes>
  );
}
