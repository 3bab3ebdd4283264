#!/usr/bin/env python3
"""Fails on an include of a module that the including folder does not declare.

The build writes the module map (one line per target: folder, target, scope, dependencies,
declaring file) with vt_link; this script reads every include of every C++ file under the
project's top-level folders, in each of its forms ("core/src/json/json.hpp", <core/src/...>,
"../json/json.hpp" beside the including file), and checks that the module owning the included
file is the folder's own target or one of its dependencies: the direct ones for a module,
everything linked (transitively) for a test. It also fails on

- a source file in no mapped folder (each folder of sources declares itself),
- an include that crosses a layer (the core includes only the core, and so on: LAYERS), for
  which declaring the module is no remedy,
- a cycle in the declared dependencies, and names the cycle that declaring an undeclared module
  would make instead of advising it.

A folder that holds a module_map.txt of its own is a separate tree (the check's fixture) and is
left out.
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^">]+)[">]', re.MULTILINE)
SOURCES = ('.cpp', '.hpp', '.h', '.cc', '.c')
OWN_MAP = 'module_map.txt'
# The layers below the application: what a folder under the first path may include from.
LAYERS = [
    ('core/', ('core/',), 'the core includes only the core'),
    ('desktop/src/platform/', ('core/', 'desktop/src/platform/', 'privileged/platform/'),
     'the platform layer includes only the core and the platform layer'),
    ('privileged/platform/', ('core/', 'privileged/platform/'),
     'the platform layer includes only the core and the platform layer'),
    ('privileged/', ('core/', 'privileged/'),
     'what the writer runs as root includes only the core and privileged/'),
    ('writer/', ('core/', 'privileged/', 'writer/'),
     'the writer includes only the core, privileged/ and itself'),
]
DECLARE = ('a folder of sources declares itself in its CMakeLists.txt with vt_core_module, '
           'vt_desktop_module, vt_privileged_module, vt_module_test, vt_link or vt_map_folder')


def read_map(path):
    """Folders (targets, dependencies, scope) and the dependencies of each target; an umbrella
    target stands for its members."""
    folders = {}
    umbrellas = {}
    deps_of = {}
    for line in open(path, encoding='utf-8'):
        line = line.rstrip('\n')
        if not line:
            continue
        folder, target, scope, deps, declared_in = line.split('|')
        deps = {d for d in deps.split(',') if d}
        if scope == 'umbrella':
            umbrellas[target] = deps
            continue
        entry = folders.setdefault(folder, {'targets': [], 'deps': set(), 'scope': scope,
                                            'declared_in': declared_in})
        entry['targets'].append(target)
        entry['deps'].update(deps)
        deps_of.setdefault(target, set()).update(deps)
        if scope == 'linked':
            entry['scope'] = 'linked'
    for deps in [e['deps'] for e in folders.values()] + list(deps_of.values()):
        for umbrella in deps & umbrellas.keys():
            deps |= umbrellas[umbrella]
    return folders, deps_of


def owner_of(path, folders):
    """The registered folder holding `path` (the nearest enclosing one), or None."""
    directory = os.path.dirname(path)
    while directory:
        if directory in folders:
            return directory
        directory = os.path.dirname(directory)
    return None


def closure(targets, deps_of):
    seen = set()
    stack = list(targets)
    while stack:
        t = stack.pop()
        if t in seen:
            continue
        seen.add(t)
        stack.extend(deps_of.get(t, ()))
    return seen


def path_between(start, goals, deps_of):
    """The shortest chain of declared dependencies from `start` to one of `goals`, or None."""
    previous = {start: None}
    queue = [start]
    for current in queue:
        if current in goals:
            chain = []
            while current is not None:
                chain.append(current)
                current = previous[current]
            return chain[::-1]
        for dep in sorted(deps_of.get(current, ())):
            if dep not in previous:
                previous[dep] = current
                queue.append(dep)
    return None


def groups(deps_of):
    """The strongly connected groups of the dependency graph (Tarjan), each in sorted order."""
    index, low, on_stack, stack, found = {}, {}, set(), [], []

    def visit(node):
        index[node] = low[node] = len(index)
        stack.append(node)
        on_stack.add(node)
        for dep in sorted(deps_of.get(node, ())):
            if dep not in index:
                visit(dep)
                low[node] = min(low[node], low[dep])
            elif dep in on_stack:
                low[node] = min(low[node], index[dep])
        if low[node] == index[node]:
            group = set()
            while True:
                member = stack.pop()
                on_stack.discard(member)
                group.add(member)
                if member == node:
                    break
            found.append(sorted(group))

    for node in sorted(deps_of):
        if node not in index:
            visit(node)
    return sorted(found)


def cycles(deps_of, declared_in):
    """One fault per cycle of the declared dependencies (one per strongly connected group)."""
    faults = []
    for group in groups(deps_of):
        start = group[0]
        inside = {t: deps_of[t] & set(group) for t in group}
        back = sorted(inside[start])
        if not back:
            continue  # a module alone, with no dependency on itself
        chain = [start] + path_between(back[0], {start}, inside)
        where = ', '.join(f'{t} in {declared_in[t]}' for t in chain[:-1])
        faults.append(f'the declared DEPS make the cycle {" -> ".join(chain)} ({where}): take out '
                      f'the dependency that points back up and move what it was for into a '
                      f'module below both')
    return faults


def resolve(delimiter, included, file, source_root, roots):
    """The project path an include names, or None for a system, outside or generated header.
    A quoted name is looked for beside the including file first, as the compiler does."""
    if delimiter == '"':
        beside = os.path.normpath(os.path.join(os.path.dirname(file), included))
        if not beside.startswith('..') and os.path.isfile(os.path.join(source_root, beside)):
            return beside
    path = os.path.normpath(included)
    return path if path.split('/')[0] in roots else None


def layer_fault(file, path):
    """The rule an include from `file` of `path` breaks and where what it needs may live."""
    for layer, below, rule in LAYERS:
        if file.startswith(layer) and not path.startswith(below):
            return rule, below
    return None


class Checker:
    def __init__(self, source_root, folders, deps_of):
        self.source_root = source_root
        self.folders = folders
        self.deps_of = deps_of
        self.roots = {f.split('/')[0] for f in folders} | {
            name for name in os.listdir(source_root)
            if os.path.isfile(os.path.join(source_root, name, 'CMakeLists.txt'))}
        self.allowed = {}
        for folder, entry in folders.items():
            allowed = set(entry['targets']) | entry['deps']
            self.allowed[folder] = (closure(allowed, deps_of) if entry['scope'] == 'linked'
                                    else allowed)
        self.faults = []
        self.unmapped = {}

    def sources(self):
        for root in sorted(self.roots):
            for directory, subfolders, names in os.walk(os.path.join(self.source_root, root)):
                subfolders[:] = sorted(
                    s for s in subfolders if not s.startswith('.') and s != 'node_modules'
                    and not os.path.isfile(os.path.join(directory, s, OWN_MAP)))
                for name in sorted(names):
                    if name.endswith(SOURCES):
                        yield os.path.relpath(os.path.join(directory, name), self.source_root)

    def check_file(self, file):
        folder = owner_of(file, self.folders)
        if folder is None:
            self.unmapped.setdefault(os.path.dirname(file), []).append(os.path.basename(file))
            return
        text = open(os.path.join(self.source_root, file), encoding='utf-8',
                    errors='replace').read()
        for delimiter, included in INCLUDE.findall(text):
            path = resolve(delimiter, included, file, self.source_root, self.roots)
            if path is not None:
                self.check_include(file, folder, delimiter, included, path)

    def check_include(self, file, folder, delimiter, included, path):
        closing = '"' if delimiter == '"' else '>'
        named = f'{delimiter}{included}{closing}'
        if os.path.normpath(included) != path:
            named += f' ({path})'
        module = owner_of(path, self.folders)
        if module is None:
            self.faults.append(f'{file}: includes {named}, which belongs to no module ({DECLARE})')
            return
        target = self.folders[module]['targets'][0]
        fault = layer_fault(file, path)
        if fault:
            rule, below = fault
            self.faults.append(f'{file}: includes {named} of {target}: {rule}, so declaring '
                               f'{target} is no remedy: move what it needs into '
                               f'{" or ".join(below)} (or have the caller pass it in)')
            return
        if not self.allowed[folder].isdisjoint(self.folders[module]['targets']):
            return
        entry = self.folders[folder]
        back = path_between(target, set(entry['targets']), self.deps_of)
        if back:
            self.faults.append(
                f'{file}: includes {named} of {target}, which {folder}/ does not declare; '
                f'declaring it would make the cycle {" -> ".join([entry["targets"][0]] + back)}: '
                f'move what both use into a module below both')
        else:
            self.faults.append(
                f'{file}: includes {named} of {target}, which {folder}/ does not declare: add '
                f'{target} to the DEPS in {entry["declared_in"]}')


def main():
    source_root, map_path = sys.argv[1], sys.argv[2]
    folders, deps_of = read_map(map_path)
    declared_in = {t: e['declared_in'] for e in folders.values() for t in e['targets']}
    project_deps = {t: deps & declared_in.keys() for t, deps in deps_of.items()}
    checker = Checker(source_root, folders, project_deps)
    checker.faults.extend(cycles(project_deps, declared_in))
    for file in checker.sources():
        checker.check_file(file)
    for directory, names in checker.unmapped.items():
        checker.faults.append(f'{directory}/ is in no module folder ({", ".join(names)}): {DECLARE}')
    for fault in checker.faults:
        print(fault)
    if checker.faults:
        print(f'{len(checker.faults)} include fault(s); see cmake/modules.cmake')
        return 1
    print(f'{len(folders)} folders, every include declared')
    return 0


if __name__ == '__main__':
    sys.exit(main())
