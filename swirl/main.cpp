/*
 * Runs the demo and returns its status as the process exit status.
 */
#include "window_loop.h"

int main(int argc, char **argv)
{
    return swirl_main(argc, argv);
}
