#pragma once
// What the sign-in tells the rest of the program through the shell's notices.

namespace quillmost::identity {

// Told once the directory has admitted the rider to a session, on the
// thread of the call that opened it; whoever sends the rider's history
// starts on it (without waiting: see shell/notices.hpp).
struct SessionOpened {};

}  // namespace quillmost::identity
