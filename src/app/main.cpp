#include "app/cli.h"

int main(int argc, char** argv) { return kestrow::app::main(argc, argv); }
