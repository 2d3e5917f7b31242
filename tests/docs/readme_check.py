#!/usr/bin/env python3
"""README's promises that need no Pd.

    readme_check.py links SOURCE_DIR [README]
        every relative link of README.md (or of README, a name within the
        folder: README.txt in an installed copy), and of the pages in the
        folder that it links, names a file of the folder; every "#anchor"
        names a heading of the page it points into (as the anchors of a
        rendered page are made).
    readme_check.py opening SOURCE_DIR
        README's first code block holds exactly the two set-up commands,
        "./dev demo" and "./dev test", and CI (.ci/run) runs the second.
"""
import os
import re
import sys

LINK = re.compile(r'!?\[[^\]]*\]\(([^)\s]+)\)')


def prose_lines(text):
    """The lines outside fenced code blocks."""
    inside = False
    for line in text.split('\n'):
        if line.startswith('```'):
            inside = not inside
            continue
        if not inside:
            yield line


def code_blocks(text):
    block, inside = [], False
    for line in text.split('\n'):
        if line.startswith('```'):
            if inside:
                yield block
            block, inside = [], not inside
        elif inside:
            block.append(line)


def anchor(heading):
    """The id a rendered page gives a heading: lower case, punctuation
    dropped, spaces to hyphens."""
    text = re.sub(r'`', '', heading.strip().lower())
    text = re.sub(r'[^\w\- ]', '', text)
    return text.replace(' ', '-')


def anchors(text):
    return {anchor(line.lstrip('#')) for line in prose_lines(text) if re.match(r'#{1,6} ', line)}


def check_links(src, readme='README.md'):
    problems, pages, seen = [], [readme], set()
    while pages:
        page = pages.pop()
        if page in seen:
            continue
        seen.add(page)
        text = open(os.path.join(src, page), encoding='utf-8').read()
        for line in prose_lines(text):
            # Code spans are text: a package name in one is no link.
            for target in LINK.findall(re.sub(r'`[^`]*`', '', line)):
                if re.match(r'[a-z]+:', target):
                    continue  # an address, not a file of the tree
                path, _, frag = target.partition('#')
                dest = os.path.normpath(os.path.join(os.path.dirname(page), path)) if path else page
                if not os.path.exists(os.path.join(src, dest)):
                    problems.append('%s links %s: no such file' % (page, target))
                    continue
                if dest.endswith('.md') or dest == readme:
                    pages.append(dest)
                    if frag and frag not in anchors(open(os.path.join(src, dest), encoding='utf-8').read()):
                        problems.append('%s links %s: no such heading in %s' % (page, target, dest))
    return problems, sorted(seen)


def commands(block):
    """The commands of a shell block: lines without their comments."""
    return [c for c in (re.sub(r'\s+#.*$', '', line).strip() for line in block) if c and not c.startswith('#')]


def check_opening(src):
    text = open(os.path.join(src, 'README.md'), encoding='utf-8').read()
    first = next(code_blocks(text), [])
    problems = []
    if commands(first) != ['./dev demo', './dev test']:
        problems.append("README's first code block runs %s, not exactly ./dev demo and ./dev test" % commands(first))
    ci = open(os.path.join(src, '.ci', 'run'), encoding='utf-8').read().split('\n')
    if './dev test' not in commands(ci):
        problems.append('.ci/run does not run README\'s test command, ./dev test')
    return problems


def main():
    mode, src = sys.argv[1], sys.argv[2]
    if mode == 'links':
        problems, pages = check_links(src, *sys.argv[3:4])
        summary = 'every relative link of %s resolves' % ', '.join(pages)
    elif mode == 'opening':
        problems = check_opening(src)
        summary = "README opens with ./dev demo and ./dev test; .ci/run runs ./dev test"
    else:
        sys.exit('unknown mode ' + mode)
    for p in problems:
        print('FAIL: ' + p)
    if not problems:
        print(summary)
    return 1 if problems else 0


if __name__ == '__main__':
    sys.exit(main())
