/*
 * Passes the command line to run_larvo and returns its exit status.
 */
#include "front/command_line.h"

int main(int argc, char** argv) { return larvo::run_larvo(argc, argv); }
