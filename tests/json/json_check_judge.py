#!/usr/bin/env python3
"""tools/json_check judged by python3's json module.

Valid documents (hand-written and seeded) must read with no message and dump
to what json.loads makes of them, ints and floats kept apart. Corner cases
must end with exit 0 or 1, never a crash. The output format, the exit rules
and the tool's libraries are checked too. Usage: json_check_judge.py JSON_CHECK
"""
import json
import os
import random
import re
import subprocess
import sys

TOOL = sys.argv[1]
ENV = {k: v for k, v in os.environ.items() if k != 'DISPLAY'}  # runs without a display
failures = []


def run(args, data=b''):
    return subprocess.run([TOOL] + args, input=data, capture_output=True, env=ENV, timeout=120)


def fail(what, detail):
    failures.append('%s: %s' % (what, detail))


def same(a, b):
    """Equal, with int, float and bool kept apart."""
    if type(a) is not type(b):
        return False
    if isinstance(a, dict):
        return a.keys() == b.keys() and all(same(a[k], b[k]) for k in a)
    if isinstance(a, list):
        return len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    return a == b


def check_valid(name, data):
    p = run(['--dump', '-'], data)
    lines = p.stdout.decode('utf-8', 'replace').split('\n')
    if p.returncode != 0 or lines[0] != 'errors=0 warnings=0' or len(lines) != 3 or lines[2] != '':
        fail(name, 'exit %d, output %r' % (p.returncode, p.stdout[:300]))
        return
    want = json.loads(data.decode('utf-8'))
    got = json.loads(lines[1])
    if not same(got, want):
        fail(name, 'dump %r differs from json.loads %r' % (lines[1][:200], want))
    if lines[1] != json.dumps(got, separators=(',', ':'), sort_keys=True, ensure_ascii=False) and \
            not any(isinstance(x, float) for x in walk(got)):
        fail(name, 'dump is not compact and key-sorted: %r' % lines[1][:200])


def walk(v):
    yield v
    if isinstance(v, list):
        for x in v:
            yield from walk(x)
    elif isinstance(v, dict):
        for x in v.values():
            yield from walk(x)


HISTORY = '''[
  {"date": "2024-03-01", "version": "2.4.0",
   "changes": ["Faster start", "Fixed the options dialog \\u2013 again", "Unterst\\u00fctzung f\\u00fcr Deutsch"]},
  {"date": "2023-12-24", "version": "2.3.9", "changes": []},
  {"date": 20231101, "version": "2.3.8", "changes": ["\\ud83c\\udf84 Winter event", "Line one\\nline two"]}
]
'''

VALID = {
    'history': HISTORY,
    'nested': '{"a":{"b":{"c":[[],[{}],[[1]]]}},"z":[true,false,null]}',
    'numbers': '[0,-0,1,-1,9223372036854775807,-9223372036854775808,9223372036854775808,'
               '18446744073709551615,0.5,-0.0,1e-5,1E+2,2.5e10,123.456e-7,2.2250738585072014e-308,'
               '1.7976931348623157e308]',
    'strings': r'["", "plain", "\"\\\/\b\f\n\r\t", "\u0000\u001f\u007f", "\u00e9\u4e2d\ud83d\ude00", "é中😀"]',
    'keys': r'{"": 0, "é": 1, "\ud83d\ude00": 2, "a\"b": 3, "A": 4, "a": 5, "ab": 6}',
    'whitespace': '\r\n\t [ 1 ,\r\n\t2 ] \r\n',
    'duplicate keys': '{"k": 1, "k": [2]}',
    'empty object': '{}',
    'empty array': '[]',
}


def seeded_value(rng, depth):
    kind = rng.randrange(9 if depth < 5 else 6)
    if kind == 0:
        return rng.choice([0, 1, -1, 2**63 - 1, -2**63, 2**63, 2**64 - 1, 32767, 32768, -32769, 65535, 65536])
    if kind == 1:
        return rng.randrange(-2**63, 2**64)
    if kind == 2:
        # Normal doubles only: the reader refuses what strtod calls a range error.
        return rng.choice([-1, 1]) * rng.uniform(1, 10) * 10.0 ** rng.randrange(-300, 300)
    if kind == 3:
        return rng.choice([0.0, -0.0, 0.1, 1.0, 1e20, 1e-7, 123456789.0])
    if kind in (4, 5):
        pool = [chr(c) for c in range(0x20)] + list('"\\/abcXYZ 09é') + ['\u2028', '\ufeff', '中', '😀', '\U0010ffff', '\U00010000']
        return ''.join(rng.choice(pool) for _ in range(rng.randrange(12)))
    if kind == 6:
        return rng.choice([True, False, None])
    if kind == 7:
        return [seeded_value(rng, depth + 1) for _ in range(rng.randrange(6))]
    return {seeded_value(rng, 99) if rng.random() < 0.8 else '': seeded_value(rng, depth + 1)
            for _ in range(rng.randrange(6))}


def seeded_documents(count):
    rng = random.Random(12)
    for i in range(count):
        root = seeded_value(rng, 0)
        if not isinstance(root, (list, dict)):
            root = [root]
        if isinstance(root, dict):
            root = {str(k): v for k, v in root.items()}
        text = json.dumps(root, ensure_ascii=rng.random() < 0.5, indent=rng.choice([None, 0, 2, '\t']))
        yield 'seeded %d' % i, text


def main():
    for name, text in VALID.items():
        check_valid(name, text.encode('utf-8'))
    for name, text in seeded_documents(300):
        check_valid(name, text.encode('utf-8'))

    # A scalar root is no document for this reader.
    for text in ['5', '"text"', 'true', 'null', '']:
        p = run(['-'], text.encode())
        out = p.stdout.decode().split('\n')
        if p.returncode != 1 or out[0] != 'errors=1 warnings=0' or \
                not re.fullmatch(r'Error: line 1, col \d+ - Cannot find a start object/array character', out[1]):
            fail('scalar root %r' % text, p.stdout)

    # Corner cases with the launcher's flags: an answer, never a crash.
    corners = [b'[1e99999]', b'[-1e-99999]', b'[123456789012345678901234567890]', b'[4.9e-324]',
               b'\xef\xbb\xbf[1]', b'["\xff"]', b'["\xc0\xaf"]', b'["\xed\xa0\x80"]', b'["\\ud800"]',
               b'["\\udd1e\\ud834"]', b'[' * 100000, b'{"a":' * 50000, b'["' + b'\\u' * 1000,
               '[1]'.encode('utf-16'), b'["\\u0000"]', b"['zz'", b'/*', b'[/', b'[1,]]]]', b'{"a" 1 "b"}']
    for data in corners:
        p = run(['--flags', '29', '-'], data)
        if p.returncode not in (0, 1) or not p.stdout.startswith(b'errors='):
            fail('corner %r' % data[:40], 'exit %d, stderr %r' % (p.returncode, p.stderr[:200]))
    p = run(['--flags', '29', '-'], b'\xef\xbb\xbf[1]')
    if p.stdout != b'errors=0 warnings=0\n':
        fail('BOM before the root', p.stdout)

    # Output form: control bytes in messages are escaped, a backslash is not.
    expect = {
        b'["\\\n"]': 'errors=1 warnings=0\nError: line 2, col 1 - Unknow escaped character \'\\\\n\'\n',
        b'[\x01]': 'errors=1 warnings=0\nError: line 1, col 4 - Literal \'\\u0001\' is incorrect (did you forget quotes?)\n',
        b'[1 "a\rb"]': 'errors=1 warnings=0\nError: line 1, col 4 - String value \'a\\rb\' cannot follow another value\n',
        b'[TRUE,[1 2]': 'errors=1 warnings=2\n'
                        'Error: line 1, col 12 - Value \'2\' cannot follow a value: \',\' or \':\' missing?\n'
                        'Warning: line 1, col 7 - the \'true\' literal must be lowercase\n'
                        'Warning: line 1, col 12 - \']\' missing at end of file\n',
    }
    for data, want in expect.items():
        p = run(['--flags', '29', '-'], data)
        if p.stdout.decode('utf-8') != want or p.returncode != 1:
            fail('output of %r' % data, '%r (exit %d)' % (p.stdout, p.returncode))
    p = run(['--flags', '0', '--dump', '-'], b"[1]\x00 junk")
    if p.stdout != b'errors=0 warnings=0\n[1]\n' or p.returncode != 0:
        fail('read up to the first NUL', p.stdout)
    p = run(['--dump', '--flags', '128', '-'], b"['00FF10']")
    if p.stdout != b'errors=0 warnings=1\nWarning: line 1, col 3 - the \'memory buffer\' type is not valid JSON text\n["00FF10"]\n':
        fail('memory buffer dump', p.stdout)

    # A file by name, and the usage and I/O problems (exit 2, nothing on stdout).
    path = os.path.join(os.environ.get('TMPDIR', '/tmp'), 'json_check_judge_%d.json' % os.getpid())
    with open(path, 'w', encoding='utf-8') as f:
        f.write(HISTORY)
    p = run(['--dump', path])
    if p.returncode != 0 or not same(json.loads(p.stdout.decode().split('\n')[1]), json.loads(HISTORY)):
        fail('file by name', p.stdout[:200])
    for args in [[], ['--flags'], ['--flags', 'x', path], ['--flags', '1.5', path], ['--flags', ' 5', path], ['--bogus', path],
                 [path, path], [path + '.missing'], ['/']]:
        p = run(args)
        if p.returncode != 2 or p.stdout or not p.stderr:
            fail('usage %r' % args, 'exit %d stdout %r stderr %r' % (p.returncode, p.stdout, p.stderr))
    os.unlink(path)

    # The tool needs the toolkit's base library only.
    libs = subprocess.run(['ldd', TOOL], capture_output=True, text=True).stdout
    gui = [l.strip() for l in libs.splitlines() if re.search(r'gtk|gdk|X11|libX|xcb|wx_gtk|wx_\w*(core|html|xml)', l)]
    if gui:
        fail('ldd', gui)
    if 'libwx_baseu' not in libs:
        fail('ldd', 'libwx_baseu not linked?')

    for f in failures:
        print('FAIL', f)
    print('%d failures' % len(failures))
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
