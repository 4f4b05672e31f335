/*
 * Registers a single empty test that passes whenever it runs.
 */
#include <gtest/gtest.h>
TEST(Metafile, Placeholder) {}
