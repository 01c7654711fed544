// Sets one integer key to 1, 2, ... COUNT as fast as GConf takes it, from a
// process of its own. Usage: mirror_burst_set KEY COUNT
#include <gconf/gconf-client.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: mirror_burst_set KEY COUNT\n");
        return 2;
    }
    int count = std::atoi(argv[2]);
    GConfClient *client = gconf_client_get_default();
    for (int value = 1; value <= count; ++value) {
        GError *error = nullptr;
        if (!gconf_client_set_int(client, argv[1], value, &error)) {
            std::fprintf(stderr, "mirror_burst_set: %s\n", error ? error->message : "set failed");
            return 1;
        }
    }
    gconf_client_suggest_sync(client, nullptr);
    g_object_unref(client);
    return 0;
}
