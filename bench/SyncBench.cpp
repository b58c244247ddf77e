// sync-bench: a first and an empty sync of a large book with a contacts server, against plain HTTP requests.
int main() {
    return 0;
}
