// Program entry. The window shell replaces this once it exists.
#include <cstdio>

int main(int argc, char** argv)
{
    std::printf("Brimlet 1.0.0.1\n");
    if (argc > 1)
        std::printf("configuration: %s\n", argv[1]);
    return 0;
}
