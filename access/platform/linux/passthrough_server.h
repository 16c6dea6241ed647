// The request loop of hvraid-passthrough: one request after the other on a
// stream socket, each checked before anything is opened or sent.
#pragma once

namespace hvplatform::linuxsys {

// Serves requests on `fd` until the library closes it (answers 0) or a
// request is malformed (answers 1, after refusing it).
int serveRequests(int fd);

}  // namespace hvplatform::linuxsys
