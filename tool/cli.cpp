#include <cstdio>

int main()
{
    std::fputs("MorvexCLi: not built yet\n", stderr);
    return 1;
}
