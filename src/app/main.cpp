/*
 * Enters the program, passing in the window starter app::main may call.
 */
#include "app/cli.h"
#include "app/ui/gui_main.h"

int main(int argc, char** argv) { return kestrow::app::main(argc, argv, &kestrow::app::runGui); }
