// A worker answers the test runner's messages only between turns of its
// event loop, and the runner gives up on an answer after a fixed 60 s. A file
// of tests that are each synchronous (the world builders' run for seconds)
// would otherwise run without a turn from its first test to its last, which on
// a machine busy with a full test run's browsers took longer than that: the
// run then failed with every test passed. A turn before each test bounds the
// wait by the longest single test.
import { beforeEach } from "vitest";

beforeEach(() => new Promise<void>((turn) => setTimeout(turn, 0)));
