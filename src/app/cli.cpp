#include "app/cli.h"

#include <cstdio>

namespace kestrow::app {

int main(int, char**) {
    std::puts("Kestrow");
    return 0;
}

}  // namespace kestrow::app
