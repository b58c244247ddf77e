// find-bench: finding by any field in large books against plainly reading the contact file.
int main() {
    return 0;
}
