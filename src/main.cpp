/*
 * Hands the command line to klaxmoorMain and returns its result as the exit status.
 */
#include "shell/program_driver.h"

int main(int argc, char** argv)
{
    return klaxmoorMain(argc, argv);
}
