#pragma once

#include <optional>
#include <string>

namespace testsupport {

// Names that no hosts file holds, so that only the name server can answer for them: it
// never answers for the first, and says at once that the second does not exist.
inline constexpr const char* UnansweredName = "unanswered.qwatch.test";
inline constexpr const char* NoSuchName = "no-such-name.qwatch.test";

enum class TLocalhost { Kept, Dropped };

// Moves this process into a mount namespace of its own in which the name service asks a
// server on loopback, one try of secondsPerTry. The server answers "no such name" for
// NoSuchName, the same on every machine, and reads every other query without answering. Names in the hosts
// file still resolve (localhost too, unless dropped), and AddHost adds one. Call it before
// the process starts a thread: the threads and programs it starts afterwards share the
// namespace. Gives the reason it cannot (not root, no namespaces), for the tests to skip
// with; nothing once it is in place.
std::optional<std::string> EnterDeadResolver(TLocalhost localhost = TLocalhost::Kept, int secondsPerTry = 1);

// Adds name for 127.0.0.1 to the hosts file of that namespace.
void AddHost(const std::string& name);

} // namespace testsupport
