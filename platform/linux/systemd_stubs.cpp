// libdbus's static archive refers to two libsystemd functions that only a bus
// daemon started by socket activation calls; libsystemd has no static
// archive, and a client never listens: no descriptors were passed to it.

extern "C" {

int sd_listen_fds(int) { return 0; }

int sd_is_socket(int, int, int, int) { return 0; }
}
