// Every guide's written page, by tab.
import { CULL_PAGES } from "./cull";
import { DELIVER_PAGES } from "./deliver";
import { EDIT_PAGES } from "./edit";
import { KEEP_PAGES } from "./keep";
import { NAMES_PAGES } from "./names";
import type { GuidePage } from "./page";
import { SHARE_PAGES } from "./share";
import { START_PAGES } from "./start";

export { guideImage, pageText, type GuidePage } from "./page";

export const GUIDE_PAGES: Record<string, GuidePage> = {
  ...START_PAGES,
  ...CULL_PAGES,
  ...NAMES_PAGES,
  ...EDIT_PAGES,
  ...DELIVER_PAGES,
  ...KEEP_PAGES,
  ...SHARE_PAGES,
};
