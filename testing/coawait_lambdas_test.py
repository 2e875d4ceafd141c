#!/usr/bin/env python3
"""What the co_await lambda check finds, and what it lets through."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from coawait_lambdas import finds  # noqa: E402

CAUGHT = {
    'a lambda handed to the awaited call': 'co_await QtConcurrent::run([&] { return 1; });',
    'an immediately invoked coroutine lambda': 'co_await [&]() -> QCoro::Task<> { co_return; }();',
    'a mutable lambda among other arguments': 'auto x = co_await f(a, [=](int v) mutable { return v; });',
    'a lambda on a later line of the operand': 'co_await f(\n    [this] {\n        return 1;\n    });',
    'the second of two lambdas': 'r = co_await wait(1ms, [&] { return pause; }, [&] { return abort; });',
    'inside a condition': 'if (co_await g([] { return true; }))\n    co_return;',
    'a template lambda': 'co_await f([]<typename T>(T t) { return t; });',
    'an init capture and noexcept': 'co_await f([x = std::move(y)]() noexcept {});',
    'a lambda with a return type only': 'co_await f([&] -> int { return 1; });',
    'a lambda inside a nested call': 'co_await f(g(h([&] { return 1; })));',
}

LET_THROUGH = {
    'a lambda named before the co_await': 'auto work = [&] { return 1; };\nco_await QtConcurrent::run(work);',
    'a subscript': 'co_await tasks[0];',
    'a subscript that is called': 'co_await handlers[i](argument);',
    'an attribute': '[[maybe_unused]] auto r = co_await f();',
    'a comment': '// co_await f([&] { return 1; });\n/* co_await g([] {}); */',
    'a string': 'auto s = "co_await f([&] { return 1; })";',
    'a raw string': 'auto s = R"(co_await f([&] { return 1; }))";',
    'a lambda after the statement': 'co_await f();\nauto g = [&] { return 1; };',
    'a lambda after a comma that ends the operand': 'use(co_await f(), [&] { return 1; });',
    'a coroutine lambda that awaits inside': 'auto t = [&]() -> Task<> { co_await x; };',
    'a name that only starts with co_await': 'co_await_all([&] { return 1; });',
    'an array argument': 'co_await f(values[0], std::array{1, 2}[1]);',
}


class CoAwaitLambdas(unittest.TestCase):
    def test_caught(self):
        for name, code in CAUGHT.items():
            with self.subTest(name):
                self.assertEqual(len(finds(code)), 1, code)

    def test_let_through(self):
        for name, code in LET_THROUGH.items():
            with self.subTest(name):
                self.assertEqual(finds(code), [], code)

    def test_line_of_the_co_await(self):
        self.assertEqual(finds('int a;\n\nco_await f(\n    [] {});\n'), [3])


if __name__ == '__main__':
    unittest.main()
