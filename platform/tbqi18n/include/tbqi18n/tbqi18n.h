#pragma once
// The maker's internationalisation library as the program uses it: the start of its text
// layout services.

// Starts the services; always true. Arguments are reserved (the program passes 0, 0).
bool InitGAPI(int reserved1, int reserved2);

namespace TbqI18n {
// How often InitGAPI ran in this process.
int GAPIInitCount();
}  // namespace TbqI18n
