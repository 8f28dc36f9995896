// Loaded before every test file. A loaded machine (a 2-core CI box running
// the interface tests beside the C++ tests) can take far longer than the
// library's 1 s default to render a screen; 5 s was seen to run out there.
// Waiting helpers give up after 15 s, inside the 20 s a test may take.
import { configure } from "@testing-library/react";

configure({ asyncUtilTimeout: 15_000 });
