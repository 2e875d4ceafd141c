/*
 * Hands the arguments and the system's environment to runVeskCLI and returns its status.
 */
#include "cli/VeskCLI.h"

int main(int argc, char **argv)
{
    return vesk::cli::runVeskCLI(argc, argv, vesk::cli::Environment::system());
}
