// The export columns control: presets, custom formats with token buttons,
// coach formats and moving columns.
import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, expect, it } from "vitest";
import { useState } from "react";
import { ExportColumnsEditor } from "../src/screens/rosters/ExportColumnsEditor";
import type { ColumnsConfig } from "../src/screens/rosters/outputColumns";

afterEach(cleanup);

let seen: { count: number; config: ColumnsConfig } = { count: 0, config: {} };
function Host({ initial }: { initial: ColumnsConfig }) {
  const [count, setCount] = useState(4);
  const [config, setConfig] = useState(initial);
  return (
    <ExportColumnsEditor
      columnCount={count}
      config={config}
      onChange={(n, c) => {
        seen = { count: n, config: c };
        setCount(n);
        setConfig(c);
      }}
    />
  );
}

it("edits presets, custom formats and coach formats, and moves columns", () => {
  render(<Host initial={{ col2: { type: "preset", value: "name" } }} />);
  expect(screen.queryByLabelText("Column E")).toBeNull();

  fireEvent.change(screen.getByLabelText("Column C"), { target: { value: "custom" } });
  const format = screen.getByLabelText("Column C format") as HTMLInputElement;
  expect(format.placeholder).toBe("e.g. {first} #{jersey} - {team}");
  fireEvent.change(format, { target: { value: "ab" } });
  format.focus();
  format.setSelectionRange(1, 1);
  fireEvent.click(screen.getAllByTitle("Click to insert {first} at the cursor")[0]);
  expect(seen.config.col3).toEqual({ type: "custom", value: "a{first}b" });
  expect(screen.queryAllByTitle("Click to insert {pos} at the cursor")).toHaveLength(0);
  expect(screen.queryAllByTitle("Click to insert {jersey_hash} at the cursor")).toHaveLength(0);

  // A custom column offers a coach format, with its own custom text.
  const coachPickers = screen.getAllByTitle("How coaching-staff rows read in this column. Players keep the format above.");
  expect(coachPickers).toHaveLength(1);
  fireEvent.change(coachPickers[0].querySelector("select")!, { target: { value: "posNameTitle" } });
  expect(seen.config.col3).toEqual({ type: "custom", value: "a{first}b", coach: { type: "preset", value: "posNameTitle" } });

  fireEvent.click(screen.getAllByTitle("Move down a column")[0]);
  expect(seen.config.col2).toEqual({ type: "custom", value: "a{first}b", coach: { type: "preset", value: "posNameTitle" } });
  expect(seen.config.col3).toEqual({ type: "preset", value: "name" });
  expect((screen.getAllByTitle("Move up a column")[0] as HTMLButtonElement).disabled).toBe(true);
  expect((screen.getAllByTitle("Move down a column")[2] as HTMLButtonElement).disabled).toBe(true);

  fireEvent.change(screen.getByLabelText("Column C"), { target: { value: "" } });
  expect(seen.config.col3).toBeUndefined();
  fireEvent.click(screen.getByRole("button", { name: "6" }));
  expect(seen.count).toBe(6);
  expect(screen.getByLabelText("Column F")).toBeTruthy();
});
