import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { FULL_SIZE_REFUSED, Stage } from "../src/screens/browse/Stage";
import type { BrowseInvoke } from "../src/screens/browse/api";
import { listedFile } from "./browseDeps";

afterEach(cleanup);

const invoke = (async () => null) as unknown as BrowseInvoke;

describe("the stage of the viewers", () => {
  it("says why when the full-size photo is refused, instead of keeping the thumbnail silently", async () => {
    render(<Stage file={listedFile("/srv/shoot/a.jpg")} invoke={invoke} zoom={1} onPixelFactor={() => {}} placeholder="thumb.jpg" rotationVersion={0} />);
    const image = await screen.findByTestId("stage-image");
    expect(screen.queryByRole("alert")).toBeNull();
    fireEvent.error(image);
    expect(screen.getByRole("alert").textContent).toBe(FULL_SIZE_REFUSED);
  });

  it("shows no refusal for a photo that loads", async () => {
    render(<Stage file={listedFile("/home/u/a.jpg")} invoke={invoke} zoom={1} onPixelFactor={() => {}} rotationVersion={0} />);
    fireEvent.load(await screen.findByTestId("stage-image"));
    expect(screen.queryByRole("alert")).toBeNull();
  });
});
