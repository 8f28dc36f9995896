// The "/search" route: asks the browse screen for a new search tab and
// replaces itself with "/browse".
import { Navigate } from "react-router-dom";
import { writeStored } from "../common/storage";

export const SEARCH_TAB_KEY = "tvl-local.browse.createSearchTabOnMount";

export function SearchRoute() {
  writeStored(SEARCH_TAB_KEY, "1");
  return <Navigate to="/browse" replace />;
}
