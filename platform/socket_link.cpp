// The socket link's shared half; how a stop reaches a waiting call lives in socket_link_posix.cpp
// and socket_link_win.cpp.
#include "platform/socket_link.h"

Socket& SocketLink::source(Direction direction) {
    return direction == Direction::FirstToSecond ? m_first : m_second;
}

Socket& SocketLink::destination(Direction direction) {
    return direction == Direction::FirstToSecond ? m_second : m_first;
}
