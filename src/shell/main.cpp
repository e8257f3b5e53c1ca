/*
 * Hands control to the shell, whose status becomes the exit code.
 */
#include "shell/app.h"

int main(int argc, char** argv) { return mirabeam::shell::run(argc, argv); }
