#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Draws the timeline of one traced udpsmall session as SVG.

	exchange.py TRACE CLIENT-PID PEER-PID OUTPUT-FILE LINE... > picture.svg

TRACE is the text of a tracefs instance that recorded the system call events of both
processes (clock mono), OUTPUT-FILE what the client wrote to standard output, and the LINEs
what it read. The picture is
drawn to scale within each exchange; the pauses between them are cut and labelled with their
measured length.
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
	return html.escape(data.decode("latin-1").replace("\n", "\\n"))


def main():
	trace, client, peer, output = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
	lines = sys.argv[5:]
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
	left, gap, top = 110, 110, 70
	lanes = {"stdout": top + 30, "stdin": top + 80, "socket": top + 150, "peer": top + 250}
	xs, x = [], left
	for w in windows:
		xs.append(x)
		x += (w[1] - w[0]) * scale + gap
	width, height = int(x - gap + 140), top + 340

	svg = []
	add = svg.append
	add(f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" '
	    f'viewBox="0 0 {width} {height}" font-family="sans-serif" font-size="11">')
	add('<defs><marker id="head" markerWidth="8" markerHeight="8" refX="7" refY="4" '
	    'orient="auto"><path d="M0,0 L8,4 L0,8 z" fill="#444"/></marker></defs>')
	add(f'<rect width="{width}" height="{height}" fill="white"/>')
	add(f'<text x="{left}" y="22" font-size="14" font-weight="bold">udpsmall: one traced '
	    "session against the echo peer on loopback</text>")
	add(f'<text x="{left}" y="40" fill="#555">Each system call of the client and the peer as '
	    "the kernel's tracepoints timed it (tracing adds about half a microsecond to a call), "
	    "to scale within an exchange; the pauses are cut.</text>")
	for name, y in lanes.items():
		label = {"stdout": "standard output", "stdin": "standard input",
		         "socket": "client socket", "peer": "echo peer"}[name]
		add(f'<text x="8" y="{y + 4}" font-weight="bold">{label}</text>')
		add(f'<line x1="{left - 6}" y1="{y}" x2="{width - 20}" y2="{y}" stroke="#ddd"/>')

	def at(i, t):
		return xs[i] + (t - windows[i][0]) * scale

	write_index = 0
	attempts = []
	for i, (p, w) in enumerate(zip(panels, windows)):
		x0, x1 = xs[i], at(i, w[1])
		add(f'<rect x="{x0:.1f}" y="{top + 5}" width="{x1 - x0:.1f}" height="290" '
		    'fill="none" stroke="#bbb" stroke-dasharray="3,3"/>')
		if i < len(pauses):
			line = f': the line "{lines[i]}"' if i < len(lines) else ""
			title = f"exchange {i + 1}{line}"
		else:
			title = "the last prompt, then the end of input"
		add(f'<text x="{x0 + 2:.1f}" y="{top + 2}" font-weight="bold">{title}</text>')
		add(f'<text x="{x0 + 2:.1f}" y="{top + 308}" fill="#555">'
		    f"this box: {w[1] - w[0]:.0f} \u00b5s</text>")
		tries = [c for c in p if c[0] == "recvfrom"]
		for c in p:
			name, s, e, value = c
			xa, xb = at(i, s), max(at(i, e), at(i, s) + 1.5)
			if name == "write":
				add(f'<rect x="{xa:.1f}" y="{lanes["stdout"] - 6}" width="{xb - xa:.1f}" '
				    'height="12" fill="#3465a4"/>')
				add(f'<text x="{xa:.1f}" y="{lanes["stdout"] - 10}" font-family="monospace">'
				    f"{shown(texts[write_index])}</text>")
				write_index += 1
			elif name == "read":
				add(f'<rect x="{xa:.1f}" y="{lanes["stdin"] - 6}" width="{xb - xa:.1f}" '
				    'height="12" fill="#75507b"/>')
				what = "end of input" if value == 0 else f"read {value} bytes"
				add(f'<text x="{xa:.1f}" y="{lanes["stdin"] + 18}">{what}</text>')
			elif name == "sendto":
				add(f'<rect x="{xa:.1f}" y="{lanes["socket"] - 8}" width="{xb - xa:.1f}" '
				    'height="16" fill="#4e9a06"/>')
				add(f'<text x="{xa:.1f}" y="{lanes["socket"] - 12}">send</text>')
			elif name == "recvfrom":
				colour = "#cc0000" if value > 0 else "#999"
				add(f'<line x1="{xa:.1f}" y1="{lanes["socket"] + 10}" x2="{xa:.1f}" '
				    f'y2="{lanes["socket"] + 24}" stroke="{colour}" stroke-width="1"/>')
				if value > 0:
					add(f'<text x="{xa:.1f}" y="{lanes["socket"] + 38}" fill="#cc0000">'
					    "queued answer taken</text>")
			elif name == "clock_nanosleep":
				add(f'<line x1="{xa:.1f}" y1="{lanes["socket"] - 14}" x2="{xa:.1f}" '
				    f'y2="{lanes["socket"] + 14}" stroke="#000" stroke-width="2"/>')
				add(f'<text x="{xa + 3:.1f}" y="{lanes["socket"] - 16}">pause</text>')
		if tries:
			a, b = at(i, tries[0][1]), at(i, tries[-1][2])
			got = sum(1 for c in tries if c[3] > 0)
			add(f'<text x="{a:.1f}" y="{lanes["socket"] + 52}" fill="#555">'
			    f"{len(tries)} receive attempt{'s' if len(tries) != 1 else ''}, "
			    f"{tries[-1][2] - tries[0][1]:.0f} \u00b5s, {got} answered</text>")
			attempts.append(len(tries))
		sent = [c for c in p if c[0] == "sendto"]
		for c in w[2]:
			name, s, e, value = c
			xa, xb = at(i, s), max(at(i, e), at(i, s) + 1.5)
			colour = "#4e9a06" if name == "sendto" else "#3465a4"
			add(f'<rect x="{xa:.1f}" y="{lanes["peer"] - 6}" width="{xb - xa:.1f}" '
			    f'height="12" fill="{colour}"/>')
			if name == "recvfrom" and value > 0:
				add(f'<text x="{xa:.1f}" y="{lanes["peer"] + 20}">receive, send back</text>')
			if name == "recvfrom" and sent and value > 0:
				add(f'<line x1="{at(i, sent[0][2]):.1f}" y1="{lanes["socket"] + 8}" '
				    f'x2="{xa:.1f}" y2="{lanes["peer"] - 8}" stroke="#444" '
				    'marker-end="url(#head)"/>')
			if name == "sendto":
				add(f'<line x1="{xb:.1f}" y1="{lanes["peer"] - 8}" x2="{xb:.1f}" '
				    f'y2="{lanes["socket"] + 28}" stroke="#cc0000" marker-end="url(#head)"/>')
				taken = [t for t in tries if t[1] <= e]
				if taken and taken[-1][3] <= 0:
					note = f"answer sent {e - taken[-1][2]:.0f} \u00b5s after the last attempt"
				else:
					note = "answer sent: shown by a later exchange, or never"
				add(f'<text x="{xb + 4:.1f}" y="{lanes["peer"] - 20}" fill="#cc0000">'
				    f"{note}</text>")
		if i < len(pauses):
			mid = x1 + gap / 2
			add(f'<text x="{mid:.1f}" y="{lanes["socket"] - 30}" text-anchor="middle">'
			    f"pause {(pauses[i][2] - pauses[i][1]) / 1000:.2f} ms</text>")
			add(f'<text x="{mid:.1f}" y="{lanes["socket"] - 16}" text-anchor="middle" '
			    'fill="#555">(cut)</text>')
			add(f'<path d="M{x1 + 14:.1f},{lanes["socket"]} l6,-6 l6,12 l6,-6" fill="none" '
			    'stroke="#000"/>')
			add(f'<path d="M{x1 + gap - 32:.1f},{lanes["socket"]} l6,-6 l6,12 l6,-6" '
			    'fill="none" stroke="#000"/>')
	add(f'<text x="{left}" y="{height - 8}" fill="#555">The answer to a line comes after the '
	    "receive attempts, so it is shown after the next line is sent, and the answer to the "
	    "last line never. Drawn by tools/exchange.</text>")
	add("</svg>")
	print("\n".join(svg))


main()
