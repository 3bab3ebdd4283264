// The privileged writer's entry. Its operations arrive with the privileged-writer work.
int main() {
    return 1;
}
