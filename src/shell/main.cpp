#include <cstdio>

int main() {
    std::fputs("sonarlattice: not built yet\n", stderr);
    return 1;
}
