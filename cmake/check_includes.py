#!/usr/bin/env python3
"""Fails on an include of a module that the including folder does not declare.

The build writes the module map with vt_link and its neighbours, one line per record
(folder|target|kind|names|declaring file):

- kind direct, linked or umbrella: `folder` holds sources of `target`, which may include the
  targets in `names` (direct), everything they link (linked), or stands for them (umbrella);
- kind compile_check: a folder whose sources a test compiles (no target builds them);
- kind generated: `target` makes the generated headers in `names` (paths below the build's
  generated folder), in the CMakeLists.txt of `folder`;
- kind compiled: the sources that `target` compiles, in `names`;
- kind left_out: a top-level folder this build does not add (the benchmarks without VT_BENCH).

This script reads every include (and #import) of every C++ file under the project's top-level
folders, in each of its forms ("core/src/json/json.hpp", <core/src/...>, "../json/json.hpp"
beside the including file, "writer_digest.hpp" of the generated folder), and checks that the
module owning the included file is the folder's own target or one of its dependencies: the
direct ones for a module, everything linked (transitively) for a test. It also fails on

- a source file in no mapped folder (each folder of sources declares itself), and a file of
  code that no target compiles (a .cpp in a module's subfolder, say),
- an include of a file of the tree that belongs to no module (a new top-level folder without a
  CMakeLists.txt), an include through a macro, which it cannot follow, and a quoted include of
  a header that is neither in the tree nor recorded as generated (BUILD_FACTS aside), which
  would otherwise pass as a system header,
- an include that crosses a layer (the core includes only the core, and so on: LAYERS), for
  which declaring the module is no remedy; a generated header is a fact of the build that any
  folder above the core may include once it declares the target that makes it,
- a cycle in the declared dependencies, named by the dependency that closes it (the one that
  the last map that passed the check, <map>.passed, did not have), and the cycle that declaring
  an undeclared module would make, instead of advising it,
- a dependency that crosses a layer: a module that declares, in its DEPS, a module of a layer
  it may not include (a core module declaring a desktop module), and a raw
  target_link_libraries in a folder's CMakeLists.txt that links such a module,
- a symbolic link in a module folder that points into another module (a file or folder of
  another module would pass as the folder's own).

A folder that holds a module_map.txt of its own is a separate tree (the check's fixture) and is
left out, as is a build tree (a folder with a CMakeCache.txt).
"""
import os
import re
import shutil
import sys

# Headers of the generated folder that no target writes: facts of the whole build, which any
# folder may include. Any other quoted include names a file of the tree or a recorded header.
BUILD_FACTS = {'build_settings.hpp'}
DIRECTIVE = re.compile(r'^[ \t]*#[ \t]*(?:include|include_next|import)\b[ \t]*(.*)$', re.MULTILINE)
NAMED = re.compile(r'([<"])([^">]+)[">]')
RAW_LINK = re.compile(r'\btarget_link_libraries\s*\(([^)]*)\)')
# What the check reads (in step with VT_SOURCE_EXTENSIONS in cmake/modules.cmake), and which of
# those files a target compiles rather than includes.
SOURCES = ('.cpp', '.cc', '.cxx', '.c', '.mm', '.m', '.hpp', '.h', '.hh', '.hxx', '.inc', '.ipp')
COMPILED = ('.cpp', '.cc', '.cxx', '.c', '.mm', '.m')
OWN_MAP = 'module_map.txt'
BUILD_TREE = 'CMakeCache.txt'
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


class ModuleMap:
    """The module map as the build wrote it (see the kinds of line above)."""

    def __init__(self, path):
        self.folders = {}      # folder -> its targets, dependencies, scope and declaring file
        self.generated = {}    # generated header -> (target, folder whose CMakeLists.txt makes it)
        self.compiled = set()  # every source file that a target compiles
        self.left_out = set()  # top-level folders this build does not add
        self.declared_in = {}  # target -> the CMakeLists.txt that declares it
        deps_of = {}
        umbrellas = {}
        for line in open(path, encoding='utf-8'):
            line = line.rstrip('\n')
            if not line:
                continue
            folder, target, kind, names, declared_in = line.split('|')
            names = {n for n in names.split(',') if n}
            if kind == 'compiled':
                self.compiled |= names
            elif kind == 'left_out':
                self.left_out.add(folder)
            elif kind == 'umbrella':
                umbrellas[target] = names
            elif kind == 'generated':
                self.declared_in.setdefault(target, declared_in)
                self.generated.update((header, (target, folder)) for header in names)
            else:
                self.declared_in.setdefault(target, declared_in)
                entry = self.folders.setdefault(folder, {'targets': [], 'deps': set(), 'scope': kind,
                                                         'declared_in': declared_in})
                entry['targets'].append(target)
                entry['deps'].update(names)
                deps_of.setdefault(target, set()).update(names)
                if kind == 'linked':
                    entry['scope'] = 'linked'
        for deps in [e['deps'] for e in self.folders.values()] + list(deps_of.values()):
            for umbrella in deps & umbrellas.keys():
                deps |= umbrellas[umbrella]
        # The graph of the project's own targets (outside libraries left out).
        self.deps_of = {t: deps & self.declared_in.keys() for t, deps in deps_of.items()}

    def edges(self):
        return {(t, dep) for t, deps in self.deps_of.items() for dep in deps}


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


def cycles(deps_of, declared_in, passed_edges):
    """One fault per cycle of the declared dependencies (one per strongly connected group),
    named by the dependency that closes it: one the map that last passed did not have, or,
    with no such map, the first of the group."""
    faults = []
    for group in groups(deps_of):
        inside = {t: deps_of.get(t, set()) & set(group) for t in group}
        edges = sorted((t, dep) for t in group for dep in inside[t])
        if not edges:
            continue  # a module alone, with no dependency on itself
        added = [edge for edge in edges if edge not in passed_edges]
        start, dep = (added or edges)[0]
        chain = [start] + path_between(dep, {start}, inside)
        where = ', '.join(f'{t} in {declared_in[t]}' for t in chain[1:-1])
        faults.append(f'{declared_in[start]}: the dependency of {start} on {dep} closes the cycle '
                      f'{" -> ".join(chain)} ({where}): take it out and move what it was for '
                      f'into a module below both')
    return faults


def layer_fault(file, path, layers):
    """The rule an include from `file` of `path` breaks and where what it needs may live."""
    for layer, below, rule in layers:
        if file.startswith(layer) and not path.startswith(below):
            return rule, below
    return None


def layer_faults(modules, source_root):
    """The DEPS and the raw links of each module that cross a layer."""
    faults = []
    folder_of = {t: os.path.dirname(declared) for t, declared in modules.declared_in.items()}
    # A target that makes generated headers binds only the core, as an include of its headers.
    generators = {target for target, _ in modules.generated.values()}
    layers_of = lambda target: LAYERS[:1] if target in generators else LAYERS
    for folder, entry in sorted(modules.folders.items()):
        for dep in sorted(entry['deps'] & folder_of.keys()):
            fault = layer_fault(folder + '/', folder_of[dep] + '/', layers_of(dep))
            if fault:
                faults.append(f'{entry["declared_in"]}: {entry["targets"][0]} declares {dep} '
                              f'({folder_of[dep]}/) in its DEPS: {fault[0]}: {remedy(fault[1])}')
        lists = os.path.join(source_root, folder, 'CMakeLists.txt')
        if not os.path.isfile(lists):
            continue
        text = re.sub(r'#[^\n]*', '', open(lists, encoding='utf-8', errors='replace').read())
        for arguments in RAW_LINK.findall(text):
            for name in arguments.split():
                fault = (layer_fault(folder + '/', folder_of[name] + '/', layers_of(name))
                         if name in folder_of else None)
                if fault:
                    faults.append(f'{folder}/CMakeLists.txt: links {name} ({folder_of[name]}/) '
                                  f'with target_link_libraries: {fault[0]}: {remedy(fault[1])}')
    return faults


def remedy(below):
    return f'move what it needs into {" or ".join(below)} (or have the caller pass it in)'


class Checker:
    def __init__(self, source_root, modules):
        self.source_root = source_root
        self.map = modules
        folders = modules.folders
        self.roots = ({f.split('/')[0] for f in folders} | {
            name for name in os.listdir(source_root)
            if os.path.isfile(os.path.join(source_root, name, 'CMakeLists.txt'))}) - modules.left_out
        self.allowed = {}
        for folder, entry in folders.items():
            allowed = set(entry['targets']) | entry['deps']
            self.allowed[folder] = (closure(allowed, modules.deps_of) if entry['scope'] == 'linked'
                                    else allowed)
        self.faults = []
        self.unmapped = {}

    def is_file(self, path):
        return os.path.isfile(os.path.join(self.source_root, path))

    def sources(self):
        for root in sorted(self.roots):
            for directory, subfolders, names in os.walk(os.path.join(self.source_root, root)):
                subfolders[:] = sorted(s for s in subfolders if self.walked(os.path.join(directory, s)))
                for name in sorted(subfolders + names):
                    self.check_link(os.path.join(directory, name))
                for name in sorted(names):
                    if name.endswith(SOURCES):
                        yield os.path.relpath(os.path.join(directory, name), self.source_root)

    def walked(self, directory):
        name = os.path.basename(directory)
        return not (name.startswith('.') or name == 'node_modules'
                    or os.path.isfile(os.path.join(directory, OWN_MAP))
                    or os.path.isfile(os.path.join(directory, BUILD_TREE))
                    or os.path.relpath(directory, self.source_root) in self.map.left_out)

    def check_link(self, path):
        """A symbolic link in a module folder must not point into another module."""
        if not os.path.islink(path):
            return
        link = os.path.relpath(path, self.source_root)
        target = os.path.relpath(os.path.realpath(path), os.path.realpath(self.source_root))
        if target.startswith('..'):
            return
        inside = target + '/.' if os.path.isdir(os.path.join(self.source_root, target)) else target
        home, there = owner_of(link, self.map.folders), owner_of(inside, self.map.folders)
        if home is not None and there is not None and there != home:
            target_name = self.map.folders[there]['targets'][0]
            self.faults.append(f'{link}: is a symbolic link to {target}, a file of {target_name}: '
                               f'a module holds only its own files: include it from {there}/ '
                               f'and declare {target_name}')

    def check_file(self, file):
        folder = owner_of(file, self.map.folders)
        if folder is None:
            self.unmapped.setdefault(os.path.dirname(file), []).append(os.path.basename(file))
            return
        if file.endswith(COMPILED):
            self.check_compiled(file, folder)
        text = open(os.path.join(self.source_root, file), encoding='utf-8',
                    errors='replace').read()
        for argument in DIRECTIVE.findall(text):
            named = NAMED.match(argument)
            if not named:
                macro = argument.split('//')[0].split('/*')[0].strip()
                self.faults.append(f'{file}: includes through the macro {macro}, which the include '
                                   f'check cannot follow: name the header itself, in quotes or '
                                   f'<...>')
                continue
            delimiter, included = named.groups()
            closing = '"' if delimiter == '"' else '>'
            shown = f'{delimiter}{included}{closing}'
            path = self.resolve(delimiter, included, file)
            if path is not None:
                if os.path.normpath(included) != path:
                    shown += f' ({path})'
                self.check_include(file, folder, shown, path)
            elif os.path.normpath(included) in self.map.generated:
                self.check_generated(file, folder, shown, os.path.normpath(included))
            elif delimiter == '"' and os.path.normpath(included) not in BUILD_FACTS:
                self.faults.append(f'{file}: includes {shown}, which is no file of the source tree '
                                   f'and no generated header that a target records: record a '
                                   f'header the build writes with vt_generated_header(<target> '
                                   f'<header>) where it is written, and include a system header '
                                   f'as <...>')

    def check_compiled(self, file, folder):
        entry = self.map.folders[folder]
        if file in self.map.compiled or entry['scope'] == 'compile_check':
            return
        directory = os.path.dirname(file)
        if directory != folder:
            self.faults.append(f'{file} is compiled by no target: a module builds the sources of '
                               f'its own folder, not of its subfolders: move it into {folder}/')
        else:
            self.faults.append(f'{file} is compiled by no target: list it in the SOURCES of '
                               f'{entry["targets"][0]} in {entry["declared_in"]} (a module '
                               f'without SOURCES builds the .cpp files of its folder)')

    def resolve(self, delimiter, included, file):
        """The file of the tree an include names, or None for a generated, system or outside
        header. A quoted name is looked for beside the including file first, as the compiler
        does, then below the source root, which every target has on its include path."""
        if delimiter == '"':
            beside = os.path.normpath(os.path.join(os.path.dirname(file), included))
            if not beside.startswith('..') and self.is_file(beside):
                return beside
        path = os.path.normpath(included)
        if path.startswith('..') or os.path.isabs(path):
            return None
        return path if path.split('/')[0] in self.roots or self.is_file(path) else None

    def check_include(self, file, folder, shown, path):
        module = owner_of(path, self.map.folders)
        if module is not None:
            self.check_target(file, folder, shown, self.map.folders[module]['targets'], path,
                              LAYERS)
            return
        fault = layer_fault(file, path, LAYERS)
        top = path.split('/')[0]
        if fault:
            self.faults.append(f'{file}: includes {shown}, which belongs to no module: {fault[0]}: '
                               f'{remedy(fault[1])}')
        elif top not in self.roots and not self.is_file(os.path.join(top, 'CMakeLists.txt')):
            self.faults.append(f'{file}: includes {shown}, which belongs to no module: {top}/ has '
                               f'no CMakeLists.txt: add one that declares its folders '
                               f'(vt_core_module, vt_desktop_module, vt_privileged_module, vt_link '
                               f'or vt_map_folder) and add_subdirectory({top}) to CMakeLists.txt')
        else:
            self.faults.append(f'{file}: includes {shown}, which belongs to no module ({DECLARE})')

    def check_generated(self, file, folder, shown, header):
        """A generated header: above the core, any folder that declares the target making it."""
        target, home = self.map.generated[header]
        self.check_target(file, folder, f'{shown} (generated in {home}/)', [target],
                          f'{home}/{header}', LAYERS[:1])

    def check_target(self, file, folder, shown, targets, path, layers):
        target = targets[0]
        fault = layer_fault(file, path, layers)
        if fault:
            self.faults.append(f'{file}: includes {shown} of {target}: {fault[0]}, so declaring '
                               f'{target} is no remedy: {remedy(fault[1])}')
            return
        if not self.allowed[folder].isdisjoint(targets):
            return
        entry = self.map.folders[folder]
        back = path_between(target, set(entry['targets']), self.map.deps_of)
        if back:
            self.faults.append(
                f'{file}: includes {shown} of {target}, which {folder}/ does not declare; '
                f'declaring it would make the cycle {" -> ".join([entry["targets"][0]] + back)}: '
                f'move what both use into a module below both')
        else:
            self.faults.append(
                f'{file}: includes {shown} of {target}, which {folder}/ does not declare: add '
                f'{target} to the DEPS in {entry["declared_in"]}')


def main():
    source_root, map_path = sys.argv[1], sys.argv[2]
    modules = ModuleMap(map_path)
    passed = map_path + '.passed'
    passed_edges = ModuleMap(passed).edges() if os.path.isfile(passed) else set()
    checker = Checker(source_root, modules)
    checker.faults.extend(cycles(modules.deps_of, modules.declared_in, passed_edges))
    checker.faults.extend(layer_faults(modules, source_root))
    for file in checker.sources():
        checker.check_file(file)
    for directory, names in checker.unmapped.items():
        checker.faults.append(f'{directory}/ is in no module folder ({", ".join(names)}): {DECLARE}')
    for fault in checker.faults:
        print(fault)
    if checker.faults:
        print(f'{len(checker.faults)} include fault(s); see cmake/modules.cmake')
        return 1
    shutil.copyfile(map_path, passed)
    print(f'{len(modules.folders)} folders, every include declared')
    return 0


if __name__ == '__main__':
    sys.exit(main())
