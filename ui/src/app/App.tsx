import { Route, Routes } from "react-router";
import { NOT_FOUND_TITLE } from "../routes";
import { RootLayout } from "./RootLayout";

export function App() {
  return (
    <RootLayout>
      <Routes>
        <Route path="/" element={<h1>Lumetra</h1>} />
        <Route path="*" element={<p>{NOT_FOUND_TITLE}</p>} />
      </Routes>
    </RootLayout>
  );
}
