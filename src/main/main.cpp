/*
 * Hands the command line to run_app and returns its result.
 */
#include "shell/run_app.h"

int main(int argc, char** argv) { return tarnwick::run_app(argc, argv); }
