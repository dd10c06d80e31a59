// SPDX-License-Identifier: MIT
// The dotted form of an IPv4 address, in which an operand names one.
#pragma once

// dotted() reads an operand in dotted form into four address bytes, as far as it fits;
// each byte is its number modulo 256, and bytes the scan does not reach keep their value.
void dotted(char const* operand, unsigned char address[4]);
