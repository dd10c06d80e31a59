#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Draws the timeline of one traced session of a datagram client as SVG.

	exchange.py NAME ABOUT TRACE CLIENT-PID PEER-PID OUTPUT-FILE LINE... > picture.svg

NAME is the client's, ABOUT a sentence on where and how the session was traced, TRACE the
text of a tracefs instance that recorded the system call events of both processes (clock
mono), OUTPUT-FILE what the client wrote to standard output, and the LINEs what it read. The
picture is drawn to scale within each exchange; the pauses between them are cut and labelled
with their measured length. The picture is as wide and as high as its text needs: the prose
is wrapped to the width of the drawing, and a label that reaches past it widens the picture.
"""

import html
import re
import sys

EVENT = re.compile(r"^\s*.+?-(\d+)\s+\[\d+\]\s+\S+\s+(\d+\.\d+): sys_(\w+)(\(| -> )(.*)$")


def calls(path):
	"""Every traced call of every process, paired: pid -> [(name, start, end, result)]."""
	open_calls, done = {}, {}
	with open(path) as trace:
		for line in trace:
			m = EVENT.match(line)
			if not m:
				continue
			pid, time, name, kind, rest = int(m[1]), float(m[2]) * 1e6, m[3], m[4], m[5]
			if kind == "(":
				fd = re.match(r"fd: (?:0x)?([0-9a-f]+)", rest)
				open_calls[pid] = (name, time, int(fd[1], 16) if fd else -1)
				continue
			if pid not in open_calls or open_calls[pid][0] != name:
				continue
			value = int(rest, 16)
			if value >= 1 << 63:
				value -= 1 << 64
			_, start, fd = open_calls.pop(pid)
			# Only the console's reads and writes are drawn, not the loader's or the log's.
			if name in ("read", "write") and fd not in (0, 1):
				continue
			done.setdefault(pid, []).append((name, start, time, value))
	return done


def shown(data):
	return data.decode("latin-1").replace("\n", "\\n")


# Advance widths of DejaVu Sans, the usual sans-serif face, in ems, a little generous; a bold
# letter is some 15 % wider, and every letter of a monospace face 0.602 em.
NARROW = {**dict.fromkeys("ijl'|", 0.28), **dict.fromkeys(" .,:;!", 0.33),
          **dict.fromkeys("ft()[]/\\-\"", 0.40), "r": 0.42, "s": 0.53, "z": 0.53,
          "c": 0.55, "k": 0.58, "v": 0.60, "x": 0.60, "y": 0.60, "w": 0.82, "m": 0.98,
          "M": 0.87, "W": 0.99, ">": 0.84, "<": 0.84, "=": 0.84, "%": 0.95}


def extent(text, size, bold=False, mono=False):
	"""About how many pixels TEXT takes, erring on the wide side."""
	if mono:
		return len(text) * 0.602 * size
	ems = sum(NARROW.get(ch, 0.72 if ch.isupper() else 0.64) for ch in text)
	return ems * size * (1.15 if bold else 1.0)


def wrap(text, size, width):
	"""TEXT broken at blanks into lines of at most WIDTH pixels."""
	lines, line = [], ""
	for word in text.split():
		longer = f"{line} {word}" if line else word
		if line and extent(longer, size) > width:
			lines.append(line)
			line = word
		else:
			line = longer
	return lines + [line]


def main():
	name, about, trace = sys.argv[1], sys.argv[2], sys.argv[3]
	client, peer, output = int(sys.argv[4]), int(sys.argv[5]), sys.argv[6]
	lines = sys.argv[7:]
	traced = calls(trace)
	mine = traced.get(client, [])
	theirs = [c for c in traced.get(peer, []) if c[0] in ("recvfrom", "sendto")]
	with open(output, "rb") as f:
		printed = f.read()

	# Standard output's bytes, cut as the writes wrote them.
	texts, at = [], 0
	for c in mine:
		if c[0] == "write" and c[3] > 0:
			texts.append(printed[at : at + c[3]])
			at += c[3]

	# One panel per stretch between two pauses: the pause's start closes a panel, its end
	# opens the next. A peer call belongs to the panel whose stretch, or the 1 ms after it,
	# holds it.
	panels, current = [], []
	for c in mine:
		if c[0] == "clock_nanosleep":
			current.append(c)
			panels.append(current)
			current = []
		else:
			current.append(c)
	panels.append(current)
	panels = [p for p in panels if p]
	windows = []
	for p in panels:
		start, end = p[0][1], p[-1][1] if p[-1][0] == "clock_nanosleep" else p[-1][2]
		near = [c for c in theirs if start <= c[1] <= end + 1000]
		if near:
			end = max(end, max(c[2] for c in near))
		windows.append((start - 8, max(end + 8, start + 70), near))
	pauses = [p[-1] for p in panels if p[-1][0] == "clock_nanosleep"]

	scale = 300 / max(w[1] - w[0] for w in windows)  # px per microsecond
	left, gap = 110, 110
	xs, x = [], left
	for w in windows:
		xs.append(x)
		x += (w[1] - w[0]) * scale + gap
	right = x - gap

	# The prose goes over the drawing's width, and at least over 600 px.
	prose = max(right - left, 600)
	title = wrap(f"{name}: one traced session against the echo peer on loopback", 14, prose)
	subtitle = wrap("Each system call of the client and the peer as the kernel's tracepoints timed "
	                "it (tracing makes every call a little longer), to scale within an exchange; "
	                "the pauses are cut.", 11, prose)
	footer = wrap("The answer to a line comes after the receive attempts, so it is shown after the "
	              f"next line is sent, and the answer to the last line never. {about}", 11, prose)
	top = 22 + 18 * len(title) + 14 * len(subtitle) + 16
	lanes = {"stdout": top + 30, "stdin": top + 80, "socket": top + 150, "peer": top + 250}
	bottom = top + 330 + 14 * len(footer)

	body, rights = [], [right]
	add = body.append

	def text(x, y, content, size=11, bold=False, mono=False, anchor="start", fill=None):
		"""One label, whose right end is kept to size the picture."""
		width = extent(content, size, bold, mono)
		rights.append(x + width / 2 if anchor == "middle" else x + width)
		attributes = "".join([
			f' font-size="{size}"' if size != 11 else "",
			' font-weight="bold"' if bold else "",
			' font-family="monospace"' if mono else "",
			f' text-anchor="{anchor}"' if anchor != "start" else "",
			f' fill="{fill}"' if fill else ""])
		add(f'<text x="{x:.1f}" y="{y}"{attributes}>{html.escape(content)}</text>')

	y = 22
	for line in title:
		text(left, y, line, size=14, bold=True)
		y += 18
	for line in subtitle:
		text(left, y, line, fill="#555")
		y += 14
	labels = {"stdout": "standard output", "stdin": "standard input",
	          "socket": "client socket", "peer": "echo peer"}
	for lane, y in lanes.items():
		text(8, y + 4, labels[lane], bold=True)
	# The lanes' lines go here, once the width is known.
	lanesat = len(body)

	def at(i, t):
		return xs[i] + (t - windows[i][0]) * scale

	write_index = 0
	for i, (p, w) in enumerate(zip(panels, windows)):
		x0, x1 = xs[i], at(i, w[1])
		add(f'<rect x="{x0:.1f}" y="{top + 5}" width="{x1 - x0:.1f}" height="290" '
		    'fill="none" stroke="#bbb" stroke-dasharray="3,3"/>')
		if i < len(pauses):
			line = f': the line "{lines[i]}"' if i < len(lines) else ""
			heading = f"exchange {i + 1}{line}"
		else:
			heading = "the last prompt, then the end of input"
		text(x0 + 2, top + 2, heading, bold=True)
		text(x0 + 2, top + 308, f"this box: {w[1] - w[0]:.0f} \u00b5s", fill="#555")
		tries = [c for c in p if c[0] == "recvfrom"]
		for c in p:
			call, s, e, value = c
			xa, xb = at(i, s), max(at(i, e), at(i, s) + 1.5)
			if call == "write":
				add(f'<rect x="{xa:.1f}" y="{lanes["stdout"] - 6}" width="{xb - xa:.1f}" '
				    'height="12" fill="#3465a4"/>')
				text(xa, lanes["stdout"] - 10, shown(texts[write_index]), mono=True)
				write_index += 1
			elif call == "read":
				add(f'<rect x="{xa:.1f}" y="{lanes["stdin"] - 6}" width="{xb - xa:.1f}" '
				    'height="12" fill="#75507b"/>')
				text(xa, lanes["stdin"] + 18, "end of input" if value == 0 else f"read {value} bytes")
			elif call == "sendto":
				add(f'<rect x="{xa:.1f}" y="{lanes["socket"] - 8}" width="{xb - xa:.1f}" '
				    'height="16" fill="#4e9a06"/>')
				text(xa, lanes["socket"] - 12, "send")
			elif call == "recvfrom":
				colour = "#cc0000" if value > 0 else "#999"
				add(f'<line x1="{xa:.1f}" y1="{lanes["socket"] + 10}" x2="{xa:.1f}" '
				    f'y2="{lanes["socket"] + 24}" stroke="{colour}" stroke-width="1"/>')
				if value > 0:
					text(xa, lanes["socket"] + 38, "queued answer taken", fill="#cc0000")
			elif call == "clock_nanosleep":
				add(f'<line x1="{xa:.1f}" y1="{lanes["socket"] - 14}" x2="{xa:.1f}" '
				    f'y2="{lanes["socket"] + 14}" stroke="#000" stroke-width="2"/>')
				text(xa + 3, lanes["socket"] - 16, "pause")
		if tries:
			a = at(i, tries[0][1])
			got = sum(1 for c in tries if c[3] > 0)
			text(a, lanes["socket"] + 52,
			     f"{len(tries)} receive attempt{'s' if len(tries) != 1 else ''}, "
			     f"{tries[-1][2] - tries[0][1]:.0f} \u00b5s, {got} answered", fill="#555")
		sent = [c for c in p if c[0] == "sendto"]
		for c in w[2]:
			call, s, e, value = c
			xa, xb = at(i, s), max(at(i, e), at(i, s) + 1.5)
			colour = "#4e9a06" if call == "sendto" else "#3465a4"
			add(f'<rect x="{xa:.1f}" y="{lanes["peer"] - 6}" width="{xb - xa:.1f}" '
			    f'height="12" fill="{colour}"/>')
			if call == "recvfrom" and value > 0:
				text(xa, lanes["peer"] + 20, "receive, send back")
			if call == "recvfrom" and sent and value > 0:
				add(f'<line x1="{at(i, sent[0][2]):.1f}" y1="{lanes["socket"] + 8}" '
				    f'x2="{xa:.1f}" y2="{lanes["peer"] - 8}" stroke="#444" '
				    'marker-end="url(#head)"/>')
			if call == "sendto":
				add(f'<line x1="{xb:.1f}" y1="{lanes["peer"] - 8}" x2="{xb:.1f}" '
				    f'y2="{lanes["socket"] + 28}" stroke="#cc0000" marker-end="url(#head)"/>')
				taken = [t for t in tries if t[1] <= e]
				if taken and taken[-1][3] <= 0:
					note = f"answer sent {e - taken[-1][2]:.0f} \u00b5s after the last attempt"
				else:
					note = "answer sent: shown by a later exchange, or never"
				text(xb + 4, lanes["peer"] - 20, note, fill="#cc0000")
		if i < len(pauses):
			mid = x1 + gap / 2
			text(mid, lanes["socket"] - 30,
			     f"pause {(pauses[i][2] - pauses[i][1]) / 1000:.2f} ms", anchor="middle")
			text(mid, lanes["socket"] - 16, "(cut)", anchor="middle", fill="#555")
			add(f'<path d="M{x1 + 14:.1f},{lanes["socket"]} l6,-6 l6,12 l6,-6" fill="none" '
			    'stroke="#000"/>')
			add(f'<path d="M{x1 + gap - 32:.1f},{lanes["socket"]} l6,-6 l6,12 l6,-6" '
			    'fill="none" stroke="#000"/>')
	y = top + 330
	for line in footer:
		text(left, y, line, fill="#555")
		y += 14

	width, height = int(max(rights) + 20), bottom
	body[lanesat:lanesat] = [
		f'<line x1="{left - 6}" y1="{y}" x2="{width - 20}" y2="{y}" stroke="#ddd"/>'
		for y in lanes.values()]
	print(f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" '
	      f'viewBox="0 0 {width} {height}" font-family="sans-serif" font-size="11">')
	print('<defs><marker id="head" markerWidth="8" markerHeight="8" refX="7" refY="4" '
	      'orient="auto"><path d="M0,0 L8,4 L0,8 z" fill="#444"/></marker></defs>')
	print(f'<rect width="{width}" height="{height}" fill="white"/>')
	print("\n".join(body))
	print("</svg>")


main()
