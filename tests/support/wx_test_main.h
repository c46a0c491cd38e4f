#pragma once
// A main for GoogleTest programs that need the toolkit (bitmaps, windows):
// starts a wxApp before the first test runs and cleans it up afterwards.
// Listing the tests (--gtest_list_tests, done at build time without a
// display) does not touch the toolkit.
//
// Thread rule: call once, from main.
int RunWxTests(int argc, char** argv);
