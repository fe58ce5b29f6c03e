#!/usr/bin/env python3
"""Writes the tavlo(1) manual page from the program's own --help texts.

The page is made from what `tavlo --help` and `tavlo SUBCOMMAND --help` print, so that the manual
and the help never say different things. Each program run gets an empty home and working folder of
its own, so asking for help can change nothing of the user's.

usage: make-manpage.py TAVLO OUTPUT.1.gz VERSION
"""
import gzip
import os
import re
import subprocess
import sys
import tempfile


def run(program, arguments):
    with tempfile.TemporaryDirectory() as home:
        env = {k: v for k, v in os.environ.items() if k in ('PATH', 'LANG', 'LC_ALL')}
        env.update(HOME=home, XDG_CONFIG_HOME=home + '/config', XDG_DATA_HOME=home + '/data',
                   XDG_CACHE_HOME=home + '/cache', XDG_RUNTIME_DIR=home, QT_QPA_PLATFORM='offscreen')
        done = subprocess.run([program] + arguments, cwd=home, env=env, capture_output=True, text=True,
                              timeout=60, stdin=subprocess.DEVNULL)
        return done.stdout


def escape(line):
    line = line.replace('\\', '\\e').replace('-', '\\-')
    return '\\&' + line if line.startswith(('.', "'")) else line


def verbatim(text):
    out = ['.nf']
    out += [escape(line) for line in text.rstrip('\n').split('\n')]
    out.append('.fi')
    return out


def main():
    program, output, version = sys.argv[1:4]
    main_help = run(program, ['--help'])
    if not main_help.startswith('Usage:'):
        sys.exit('make-manpage: tavlo --help printed no usage')
    sections = re.split(r'\n(?=Options:|Subcommands:)', main_help.strip('\n'))
    head = sections[0].split('\n\n', 1)
    usage, description = head[0], (head[1] if len(head) > 1 else '')
    names = re.findall(r'^  ([a-z][a-z-]*)\b', main_help.split('Subcommands:', 1)[1], re.M) \
        if 'Subcommands:' in main_help else []

    page = ['.TH TAVLO 1 "" "Tavlo %s" "User Commands"' % version,
            '.SH NAME', 'tavlo \\- private voice dictation',
            '.SH SYNOPSIS'] + verbatim('\n'.join(l.strip() for l in usage.replace('Usage:', '', 1).split('\n')))
    page += ['.SH DESCRIPTION'] + [escape(l) for l in description.strip().split('\n')]
    for section in sections[1:]:
        title, body = section.split('\n', 1)
        page += ['.SH ' + title.rstrip(':').upper()] + verbatim(body)
    for name in names:
        text = run(program, [name, '--help'])
        if text.startswith('Usage:'):
            page += ['.SS tavlo ' + name] + verbatim(text)
    page += ['.SH FILES',
             '.TP', '$XDG_CONFIG_HOME/Corvane/settings.json', 'Settings.',
             '.TP', '$XDG_DATA_HOME/Corvane/', 'History, recordings and speech models.']
    with gzip.GzipFile(output, 'wb', mtime=0) as out:
        out.write(('\n'.join(page) + '\n').encode('utf-8'))


if __name__ == '__main__':
    main()
