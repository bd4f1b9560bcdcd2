#include "driver/vqd.h"
#include <cstdio>
int vqdmain(int, char **)
{
    std::printf("vq: the VELK Run-time v2.0.13   \n");
    return 0;
}
