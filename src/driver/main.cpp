// Program entry of vq.
#include "driver/vqd.h"

int main(int argc, char **argv)
{
    return vqdmain(argc, argv);
}
