/*
 * Hands the arguments to runCli and returns its exit status.
 */
#include "cli/Cli.h"

int main(int argc, char **argv)
{
    return tamvid::runCli(argc, argv);
}
