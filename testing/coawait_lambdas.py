#!/usr/bin/env python3
"""Finds lambdas written inside the operand of a co_await, which GCC 12 miscompiles (it copies
and destroys the wrong object, and the coroutine reads freed memory). Name the lambda first:

    auto work = [&] { ... };
    co_await QtConcurrent::run(work);

Usage: coawait_lambdas.py FOLDER   checks every .cpp and .h file under FOLDER (build folders
                                   and node_modules left out); exits 1 and lists each find.
"""
import os
import re
import sys

_TOKEN = re.compile(r'//[^\n]*|/\*.*?\*/|R"([^(\s]{0,16})\((?:.|\n)*?\)\1"|"(?:\\.|[^"\\\n])*"|'
                    r"'(?:\\.|[^'\\\n])*'", re.S)
_CO_AWAIT = re.compile(r'\bco_await\b')
_AFTER_CAPTURE = re.compile(r'\s*(\(|\{|<|mutable\b|noexcept\b|->|constexpr\b)')


def _blank(match):
    return re.sub(r'[^\n]', ' ', match.group(0))


def code_only(text):
    """The text with comments, string and character literals blanked; lines stay where they were."""
    return _TOKEN.sub(_blank, text)


def _operand_end(code, start):
    depth = 0
    for i in range(start, len(code)):
        c = code[i]
        if c in '([{':
            depth += 1
        elif c in ')]}':
            if depth == 0:
                return i
            depth -= 1
        elif c in ';,' and depth == 0:
            return i
    return len(code)


def _closing_bracket(code, start):
    depth = 0
    for i in range(start, len(code)):
        if code[i] == '[':
            depth += 1
        elif code[i] == ']':
            depth -= 1
            if depth == 0:
                return i
    return None


def _lambda_in(code, start, end):
    """The offset of the first lambda introducer in code[start:end], or None."""
    for i in range(start, end):
        if code[i] != '[':
            continue
        before = code[start:i].rstrip()
        # After a name, a call or another subscript it is a subscript; "[[" opens an attribute.
        if before and (before[-1].isalnum() or before[-1] in '_)]') or code[i + 1:i + 2] == '[':
            continue
        close = _closing_bracket(code, i)
        if close is not None and close < end and _AFTER_CAPTURE.match(code, close + 1):
            return i
    return None


def finds(text):
    """The 1-based line of each co_await whose operand holds a lambda."""
    code = code_only(text)
    lines = []
    for match in _CO_AWAIT.finditer(code):
        end = _operand_end(code, match.end())
        if _lambda_in(code, match.end(), end) is not None:
            lines.append(code.count('\n', 0, match.start()) + 1)
    return lines


def sources(root):
    for folder, subfolders, files in os.walk(root):
        subfolders[:] = sorted(name for name in subfolders if name not in ('node_modules', '.git')
                               and not os.path.exists(os.path.join(folder, name, 'CMakeCache.txt')))
        for name in sorted(files):
            if name.endswith(('.cpp', '.h')):
                yield os.path.join(folder, name)


def main(root):
    found = 0
    for path in sources(root):
        with open(path, encoding='utf-8', errors='replace') as file:
            for line in finds(file.read()):
                print(f'{os.path.relpath(path, root)}:{line}: a lambda inside a co_await operand '
                      '(GCC 12 miscompiles it): name the lambda before the co_await')
                found += 1
    return 1 if found else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1]))
