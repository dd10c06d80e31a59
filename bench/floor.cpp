// SPDX-License-Identifier: MIT
// floor: the least a client can do, for scale: writes the prompt and exits.

#include <unistd.h>

int main()
{
	return write(1, ">", 1) == 1 ? 0 : 1;
}
