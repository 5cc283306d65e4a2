/*
 * Entry point that hands the arguments to QivMain and returns its result.
 */
#include "program/entry.h"

int main(int argc, char** argv) { return QivMain(argc, argv); }
