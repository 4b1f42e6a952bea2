// Builds the pages the page tests load, unless they are built already (CTest
// runs this once before the page-test files, which then run side by side).
import { ensureBuilt } from "./harness.mjs";

ensureBuilt();
