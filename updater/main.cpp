/*
 * Process entry point; it passes the arguments unchanged to UPDTMain and returns its result.
 */
#include "updt_main.h"

int main(int argc, char* argv[]) { return UPDTMain(argc, argv); }
