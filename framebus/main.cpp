/*
 * Hands the whole command to framebus_client_main and exits with its status.
 */
#include "client.h"

int main(int argc, char **argv)
{
    return framebus_client_main(argc, argv);
}
