// Loaded before every test file. A loaded machine (a 2-core CI box running
// four test workers) can take longer than the library's 1 s default to
// render a screen, so waiting helpers give up only after 5 s.
import { configure } from "@testing-library/react";

configure({ asyncUtilTimeout: 5000 });
