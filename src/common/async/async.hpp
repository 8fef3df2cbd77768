#pragma once
// The whole asynchronous runtime: tasks, clocks, time-outs, channels, the
// async mutex, the blocking pool, select and the runtimes. See each header
// for its usage.

#include "common/async/blocking.hpp"
#include "common/async/broadcast.hpp"
#include "common/async/clock.hpp"
#include "common/async/mutex.hpp"
#include "common/async/queue.hpp"
#include "common/async/runtime.hpp"
#include "common/async/select.hpp"
#include "common/async/task.hpp"
#include "common/async/time.hpp"
#include "common/async/watch.hpp"
#include "common/async/waker.hpp"
