#!/usr/bin/env python3
"""Fails on an include of a module that the including folder does not declare.

The build writes the module map (one line per folder: folder, target, scope, dependencies)
with vt_link; this script scans every C++ file of those folders for quoted includes of project
paths and checks that the module owning the included file is the folder's own target or one of
its dependencies: the direct ones for a module, everything linked (transitively) for a test.
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.MULTILINE)
SOURCES = ('.cpp', '.hpp', '.h', '.cc', '.c')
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


def read_map(path):
    """Folders with their targets and dependencies; umbrella targets stand for their members."""
    folders = {}
    umbrellas = {}
    for line in open(path, encoding='utf-8'):
        line = line.rstrip('\n')
        if not line:
            continue
        folder, target, scope, deps, declared_in = line.split('|')
        if scope == 'umbrella':
            umbrellas[target] = {d for d in deps.split(',') if d}
            continue
        entry = folders.setdefault(folder, {'targets': [], 'deps': set(), 'scope': scope,
                                            'declared_in': declared_in})
        entry['targets'].append(target)
        entry['deps'].update(d for d in deps.split(',') if d)
        if scope == 'linked':
            entry['scope'] = 'linked'
    for entry in folders.values():
        for umbrella in entry['deps'] & umbrellas.keys():
            entry['deps'] |= umbrellas[umbrella]
    return folders


def owner_of(path, folders):
    """The registered folder holding `path` (the longest matching prefix), or None."""
    best = None
    for folder in folders:
        if path.startswith(folder + '/') and (best is None or len(folder) > len(best)):
            best = folder
    return best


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


def main():
    source_root, map_path = sys.argv[1], sys.argv[2]
    folders = read_map(map_path)
    target_folder = {t: f for f, e in folders.items() for t in e['targets']}
    deps_of = {}
    for f, e in folders.items():
        for t in e['targets']:
            deps_of.setdefault(t, set()).update(e['deps'])
    project_roots = {f.split('/')[0] for f in folders}
    faults = []
    for folder, entry in sorted(folders.items()):
        own = set(entry['targets'])
        allowed = own | entry['deps']
        if entry['scope'] == 'linked':
            allowed = closure(allowed, deps_of)
        base = os.path.join(source_root, folder)
        for directory, subfolders, names in os.walk(base):
            relative_dir = os.path.relpath(directory, source_root)
            # A subfolder registered on its own is checked as that folder.
            subfolders[:] = [s for s in subfolders
                             if os.path.join(relative_dir, s) not in folders]
            for name in sorted(names):
                if not name.endswith(SOURCES):
                    continue
                file = os.path.join(relative_dir, name)
                text = open(os.path.join(source_root, file), encoding='utf-8', errors='replace').read()
                for included in INCLUDE.findall(text):
                    if included.split('/')[0] not in project_roots:
                        continue  # generated headers, same-folder names
                    module = owner_of(included, folders)
                    if module is None:
                        faults.append(f'{file}: includes "{included}", which belongs to no module '
                                      f'(a folder of sources declares itself with vt_core_module, '
                                      f'vt_desktop_module, vt_module_test or vt_link)')
                        continue
                    targets = folders[module]['targets']
                    for layer, below, rule in LAYERS:
                        if file.startswith(layer) and not included.startswith(below):
                            faults.append(f'{file}: includes "{included}": {rule}')
                    if allowed.isdisjoint(targets):
                        faults.append(
                            f'{file}: includes "{included}" of {targets[0]}, which {folder}/ does '
                            f'not declare: add {targets[0]} to the DEPS in '
                            f'{entry["declared_in"]}')
    for fault in faults:
        print(fault)
    if faults:
        print(f'{len(faults)} include fault(s); see cmake/modules.cmake')
        return 1
    print(f'{len(folders)} folders, every include declared')
    return 0


if __name__ == '__main__':
    sys.exit(main())
